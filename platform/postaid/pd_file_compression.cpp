/*
 * Packs files into a small container, a 16-byte header followed by a zlib stream, and unpacks them
 * again. Compressing a file reads it whole, packs it in memory, writes a synced temporary beside
 * it and renames that into place; the directory calls do this file by file and ask about
 * cancellation before each. Reading accepts packed and plain files alike, told apart by the
 * header's first bytes. Failures are reported through the return value, with details in an
 * optional error.
 */
#include "platform/postaid/pd_file_compression.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tessel::postaid {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kMagic[4] = {'P', 'D', 'Z', 0x01};
// Four magic bytes, the original size in 8 bytes and its CRC-32 in 4, both little-endian; the zlib
// stream starts at offset 16.
constexpr size_t kHeaderSize = 16;

prim::Ref<prim::Error> makeError(int64_t code, std::string message) {
    return prim::makeError(kPDFileCompressionErrorDomain, code, std::move(message));
}

void fail(prim::Ref<prim::Error>* error, int64_t code, std::string message) {
    if (error) *error = makeError(code, std::move(message));
}

std::optional<std::vector<uint8_t>> readWhole(const fs::path& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. An empty
    // file gives an empty vector, which differs from the nullopt of a failure.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.insert(data.end(), chunk, chunk + n);
    }
    ::close(fd);
    return data;
}

bool writeSynced(const fs::path& path, const std::vector<uint8_t>& data, mode_t mode) {
    // O_EXCL refuses a name that already exists. When the open fails nothing is unlinked, since
    // whatever bears that name was not made here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    bool ok = true;
    // write may take only part of the data, so the offset moves by what was accepted and the loop
    // goes on from there.
    for (size_t off = 0; ok && off < data.size();) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else off += size_t(n);
    }
    // fsync and close stand on the left of && so that both run even after a failed write; the
    // descriptor is closed in every case.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

void putLE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    // Lowest byte first: 258 in 4 bytes becomes 02 01 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t getLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    // Goes from the last byte down, so the first one ends up lowest and 02 01 00 00 gives 258
    // again.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

} // namespace

std::vector<uint8_t> PDFileCompression::compressData(std::span<const uint8_t> data) {
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    putLE(out, data.size(), 8);
    putLE(out, crc32(0, data.data(), static_cast<uInt>(data.size())), 4);
    // The worst-case size for this input, so the output buffer is large enough. compress2 then
    // sets `bound` to the bytes really used, and the second resize cuts the rest off.
    uLongf bound = compressBound(static_cast<uLong>(data.size()));
    out.resize(kHeaderSize + bound);
    if (compress2(out.data() + kHeaderSize, &bound, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(kHeaderSize + bound);
    return out;
}

bool PDFileCompression::isCompressedData(std::span<const uint8_t> data) {
    // Only the length and the magic are looked at; whether the stream behind them is whole shows
    // up when it is inflated.
    return data.size() >= kHeaderSize && std::memcmp(data.data(), kMagic, 4) == 0;
}

std::optional<std::vector<uint8_t>> PDFileCompression::decompressData(std::span<const uint8_t> data,
                                                                      prim::Ref<prim::Error>* error) {
    if (!isCompressedData(data)) {
        fail(error, kPDFileCompressionErrorBadData, "not compressed data");
        return std::nullopt;
    }
    const uint64_t size = getLE(data.data() + 4, 8);
    const uint32_t crc = static_cast<uint32_t>(getLE(data.data() + 12, 4));
    // zlib packs at most about 1032:1; a header claiming more lies.
    if (size > kPDMaximumOriginalSize || size > (data.size() - kHeaderSize) * 1032 + 64) {
        fail(error, kPDFileCompressionErrorBadData, "compressed data claims an impossible size");
        return std::nullopt;
    }
    std::vector<uint8_t> out(static_cast<size_t>(size));
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        fail(error, kPDFileCompressionErrorBadData, "cannot start inflating");
        return std::nullopt;
    }
    z.next_in = const_cast<Bytef*>(data.data() + kHeaderSize);
    z.avail_in = static_cast<uInt>(data.size() - kHeaderSize);
    // One spare byte: data longer than the header said is damage too.
    uint8_t spare = 0;
    // For a claimed size of 0 the vector may have no storage, and inflate refuses a null output
    // pointer; the spare byte also catches a stream that does hold data.
    z.next_out = out.empty() ? &spare : out.data();
    z.avail_out = out.empty() ? 1 : static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    // The stream must reach its own end, give exactly the claimed number of bytes and leave no
    // input over, so cut-off, oversized and trailing data all fail.
    const bool whole = rc == Z_STREAM_END && z.total_out == size && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole || crc32(0, out.data(), static_cast<uInt>(out.size())) != crc) {
        fail(error, kPDFileCompressionErrorBadData, "compressed data is damaged");
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<uint8_t>> PDFileCompression::readFile(const fs::path& path, prim::Ref<prim::Error>* error) {
    auto data = readWhole(path);
    if (!data) {
        fail(error, kPDFileCompressionErrorFile, "cannot read " + path.string());
        return std::nullopt;
    }
    // A plain file is returned as it is, so callers need not know whether it was ever compressed.
    if (!isCompressedData(*data)) return data;
    return decompressData(*data, error);
}

bool PDFileCompression::compressFile(const fs::path& path, bool compressInPlace, prim::Ref<prim::Error>* error) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused here rather than replaced by a
    // compressed file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(error, kPDFileCompressionErrorFile, "not a regular file: " + path.string());
        return false;
    }
    // Either sign of earlier compression, the suffix here or the magic below, counts as success. A
    // directory can therefore be run again without packing anything twice.
    if (path.native().ends_with(kPDCompressedFileSuffix)) return true;
    auto data = readWhole(path);
    if (!data) {
        fail(error, kPDFileCompressionErrorFile, "cannot read " + path.string());
        return false;
    }
    if (isCompressedData(*data)) return true;
    auto packed = compressData(*data);
    if (packed.empty()) {
        fail(error, kPDFileCompressionErrorFile, "cannot compress " + path.string());
        return false;
    }
    // Written whole and synced under a name of its own, then renamed: a
    // reader sees the original or the compressed file, never part of one.
    const fs::path temporary = path.string() + ".pdz-" + std::to_string(::getpid()) + ".tmp";
    // The temporary is in the same directory as the target, which keeps the rename within one file
    // system, where it replaces the target in a single step.
    const fs::path target = compressInPlace ? path : fs::path(path.string() + kPDCompressedFileSuffix);
    ::unlink(temporary.c_str());
    // The mask keeps the original's permission bits and drops the file type. The rename is tried
    // only after the data was written and synced.
    if (!writeSynced(temporary, packed, st.st_mode & 07777) || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        fail(error, kPDFileCompressionErrorFile, "cannot write the compressed " + path.string());
        return false;
    }
    // Removed only now that the suffixed file is in place, so the content is there under at least
    // one name throughout.
    if (!compressInPlace) ::unlink(path.c_str());
    return true;
}

// Cancellation returns true with the Cancelled code in `error`, so a caller tells it from a full
// run by the error and not by the result. Files done before it stay compressed.
bool PDFileCompression::compressFilesInDirectory(const fs::path& directory, const std::vector<std::string>& names,
                                                 bool compressInPlace, const ShouldCancel& shouldCancel,
                                                 prim::Ref<prim::Error>* error) {
    for (const auto& name : names) {
        if (shouldCancel && shouldCancel()) {
            fail(error, kPDFileCompressionErrorCancelled, "cancelled");
            return true;
        }
        // Names must be single components; a slash or ".." would lead out of the directory.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
            fail(error, kPDFileCompressionErrorFile, "not a file name of the directory: " + name);
            return false;
        }
        struct stat st {};
        // Only a missing file is passed over. Any other lstat failure falls through to
        // compressFile, which reports it.
        if (::lstat((directory / name).c_str(), &st) != 0 && errno == ENOENT) continue; // gone meanwhile
        if (!compressFile(directory / name, compressInPlace, error)) return false;
    }
    return true;
}

bool PDFileCompression::compressDirectory(const fs::path& directory, bool compressInPlace, const ShouldCancel& shouldCancel,
                                          prim::Ref<prim::Error>* error) {
    std::error_code ec;
    // symlink_status looks at the path itself, so a link to a directory is refused.
    if (!fs::is_directory(fs::symlink_status(directory, ec))) {
        fail(error, kPDFileCompressionErrorFile, "not a directory: " + directory.string());
        return false;
    }
    // The whole list is gathered before the first file is touched, because compressing creates,
    // renames and removes entries in the tree being walked.
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
    // A listing that broke off part way fails here, before anything has been compressed.
    if (ec) {
        fail(error, kPDFileCompressionErrorFile, "cannot list " + directory.string());
        return false;
    }
    for (const auto& file : files) {
        if (shouldCancel && shouldCancel()) {
            fail(error, kPDFileCompressionErrorCancelled, "cancelled");
            return true;
        }
        // The first failure ends the run; files already compressed are not restored.
        if (!compressFile(file, compressInPlace, error)) return false;
    }
    return true;
}

} // namespace tessel::postaid
