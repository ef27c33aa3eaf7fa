// MFData: immutable bytes, read from a file into memory or mapped when the
// file is at least the mapping threshold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/error.h"

namespace tessel::mail {

inline constexpr const char* kMFDataErrorDomain = "com.corvex.mail.MFData";
enum MFDataError : int64_t {
    kMFDataFileNotFound = 1,
    kMFDataReadFailed = 2,
};

class MFData {
public:
    // Files of at least this many bytes are mapped instead of read.
    static constexpr uint64_t kDefaultMappingThreshold = 1024 * 1024;
    static void setDefaultMappingThresholdInBytes(uint64_t threshold);
    static uint64_t defaultMappingThresholdInBytes();

    static std::shared_ptr<MFData> dataWithBytes(const void* bytes, size_t length);
    static std::shared_ptr<MFData> dataWithString(std::string_view text);
    static prim::Result<std::shared_ptr<MFData>> dataWithContentsOfFile(const std::filesystem::path& path);

    ~MFData();
    MFData(const MFData&) = delete;
    MFData& operator=(const MFData&) = delete;

    const uint8_t* bytes() const { return bytes_; }
    size_t length() const { return length_; }
    std::span<const uint8_t> span() const { return {bytes_, length_}; }
    std::string_view stringView() const { return {reinterpret_cast<const char*>(bytes_), length_}; }
    bool isMapped() const { return mapped_; }

private:
    MFData() = default;
    std::vector<uint8_t> storage_;
    const uint8_t* bytes_ = nullptr;
    size_t length_ = 0;
    bool mapped_ = false;
};

} // namespace tessel::mail
