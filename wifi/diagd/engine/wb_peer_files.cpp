/*
 * Moves produced files by copying them and then deleting the source, turns a peer's file name into
 * a path in the run directory, and scans a tar archive before it is unpacked. The scan walks the
 * archive header by header through zlib, extracts nothing, and stops at the first entry it does
 * not accept. Failures of the copy come back as POSIX errors; the two checks answer only with no
 * value or false.
 */
#include "wifi/diagd/engine/wb_peer_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/paths.h"

namespace tessel::brisance {

using prim::Ref;

// Takes the error number as an argument because later calls, such as close, can change errno.
// ENOENT with "open source" gives "open source: No such file or directory".
Ref<prim::Error> WBPosixError(int err, const std::string& what) {
    return prim::Error::make("com.corvex.posix", err, what + ": " + std::strerror(err));
}

bool WBCreateMappedFile(const std::filesystem::path& destination, const std::filesystem::path& source,
                        Ref<prim::Error>* error) {
    auto failed = [&](int err, const char* what) {
        if (error) *error = WBPosixError(err, what);
        return false;
    };
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return failed(errno, "open source");
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno ? errno : EINVAL;
        ::close(in);
        return failed(err, "source is not a file");
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty or unknown size goes straight to the read loop.
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0) : nullptr;
    std::vector<char> copy;
    const char* bytes = nullptr;
    if (map == MAP_FAILED || !size) {
        // Not mappable (a special file system), or a size the file system
        // does not know: read it to its end instead. A read that fails
        // leaves the source where it is, as a short copy would lose bytes.
        map = nullptr;
        copy.resize(std::max<size_t>(size, 4096));
        size_t got = 0;
        for (;;) {
            // Keeps room for at least one byte: a read of length 0 returns 0 and would look like
            // the end of the file. A file that reports size 0 but holds 5000 bytes starts with
            // 4096, grows to 8192 and is trimmed to 5000 after the loop.
            if (got == copy.size()) copy.resize(copy.size() * 2);
            const ssize_t n = ::read(in, copy.data() + got, copy.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                ::close(in);
                return failed(err, "read source");
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        copy.resize(got);
        bytes = copy.data();
    } else {
        bytes = static_cast<const char*>(map);
    }
    const size_t length = map ? size : copy.size();
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    int err = out < 0 ? errno : 0;
    size_t written = 0;
    while (!err && written < length) {
        // write may take fewer bytes than asked, so the loop continues from what was written.
        const ssize_t n = ::write(out, bytes + written, length - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
        } else {
            written += static_cast<size_t>(n);
        }
    }
    // close can report a delayed write error, so it counts as a failure, but an earlier error is
    // kept.
    if (out >= 0 && ::close(out) != 0 && !err) err = errno;
    if (map) ::munmap(map, size);
    ::close(in);
    if (err) {
        std::error_code ec;
        // Removes a partial copy only if the open succeeded. If it failed, whatever is at that
        // path was not written here and stays.
        if (out >= 0) std::filesystem::remove(destination, ec);
        return failed(err, "write destination");
    }
    std::error_code ec;
    std::filesystem::remove(source, ec);
    return true;
}

std::optional<std::filesystem::path> WBPeerResponseFilePath(const std::string& name) {
    if (!paths::isSafeComponent(name)) return std::nullopt;
    return paths::runDir() / name;
}

namespace {

constexpr size_t kBlock = 512;

// Owns the zlib handle and closes it once, so do not copy an instance. f is null when the open
// failed and must be checked before reading. zlib passes uncompressed input through unchanged,
// which is how plain tar files work too.
struct GzFile {
    explicit GzFile(const std::filesystem::path& p) : f(gzopen(p.c_str(), "rb")) {}
    ~GzFile() {
        if (f) gzclose(f);
    }
    // Exactly n bytes, or false.
    bool read(char* out, size_t n) {
        while (n) {
            // gzread takes an unsigned count and returns an int, so large reads are split into
            // steps of at most 1 MiB.
            const int got = gzread(f, out, static_cast<unsigned>(std::min<size_t>(n, 1 << 20)));
            if (got <= 0) return false;
            out += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    // Reads the data instead of seeking, so an entry cut short is noticed here.
    bool skip(uint64_t n) {
        char sink[kBlock];
        while (n) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(n, kBlock));
            if (!read(sink, step)) return false;
            n -= step;
        }
        return true;
    }
    gzFile f;
};

// A tar text field may fill its whole width with no terminating NUL, so the length has to be
// bounded.
std::string field(const char* header, size_t offset, size_t length) {
    const char* start = header + offset;
    return std::string(start, strnlen(start, length));
}

// Skips leading spaces and stops at a NUL or space: "00000001750" gives 1000. A field with no
// digits or another character gives none, which also refuses the binary size form.
std::optional<uint64_t> octal(const char* header, size_t offset, size_t length) {
    uint64_t v = 0;
    bool any = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = header[offset + i];
        if (c == ' ' && !any) continue;
        if (c == '\0' || c == ' ') break;
        if (c < '0' || c > '7') return std::nullopt;
        if (v > (UINT64_MAX >> 3)) return std::nullopt;
        v = v * 8 + static_cast<uint64_t>(c - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    return v;
}

// Compares whole components, so "a..b" passes, while "a/../b" is refused even though it would
// resolve inside.
bool staysInside(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// The "path" records of a pax header: each must stay inside too.
bool paxPathsStayInside(const std::string& records) {
    size_t at = 0;
    while (at < records.size()) {
        const size_t space = records.find(' ', at);
        if (space == std::string::npos) return false;
        size_t length = 0;
        for (size_t i = at; i < space; ++i) {
            if (records[i] < '0' || records[i] > '9' || length > records.size()) return false;
            length = length * 10 + static_cast<size_t>(records[i] - '0');
        }
        // The length counts the whole record, including its own digits, the space and the newline:
        // "12 path=a/b\n" is 12 bytes. The lower bound keeps the substr length below from wrapping
        // around.
        if (length <= space - at + 1 || at + length > records.size()) return false;
        const std::string record = records.substr(space + 1, at + length - space - 2);
        const size_t eq = record.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = record.substr(0, eq);
        if (key == "linkpath") return false;
        if (key == "path" && !staysInside(record.substr(eq + 1))) return false;
        at += length;
    }
    return true;
}

} // namespace

bool WBArchiveUnpacksInside(const std::filesystem::path& archive) {
    GzFile in(archive);
    if (!in.f) return false;
    // Sizes of the extended headers we read whole.
    constexpr uint64_t kMaxExtendedHeader = 64 * 1024;
    char header[kBlock];
    for (;;) {
        if (!in.read(header, kBlock)) return false;
        if (std::all_of(header, header + kBlock, [](char c) { return c == 0; })) return true;
        const auto size = octal(header, 124, 12);
        if (!size) return false;
        const char type = header[156];
        std::string name = field(header, 0, 100);
        // ustar splits long names: prefix "logs" and name "a.txt" mean "logs/a.txt". They are
        // joined first so that the check sees the full path.
        if (field(header, 257, 5) == "ustar") {
            const std::string prefix = field(header, 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        // Entry data fills whole blocks: size 1000 takes 1024 bytes, and size 0 takes none.
        const uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
        switch (type) {
            case '0':
            case '\0':
            case '7':
            case '5':
                if (!staysInside(name)) return false;
                if (!in.skip(padded)) return false;
                break;
            case 'x':
            case 'g':
            case 'L': {
                // Extended names: a pax record or a long name for the next entry.
                if (*size > kMaxExtendedHeader) return false;
                // Reads the padding too, so the stream stays on a block boundary, then cuts it off
                // so it is not parsed as a record.
                std::string body(static_cast<size_t>(padded), '\0');
                if (!in.read(body.data(), body.size())) return false;
                body.resize(static_cast<size_t>(*size));
                if (type == 'L') {
                    if (!staysInside(std::string(body.c_str()))) return false;
                } else if (!paxPathsStayInside(body)) {
                    return false;
                }
                break;
            }
            default:
                // Links, devices, FIFOs: nothing a log archive holds, and
                // links could lead outside.
                return false;
        }
    }
}

} // namespace tessel::brisance
