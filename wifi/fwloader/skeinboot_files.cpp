/*
 * Turns paths of the system into paths below the root, opens and reads files through them, and
 * picks the file a load asks for. Opening a file goes through `openFile`, which maps the path
 * first; the directory scan of the regulatory search does its own mapping. Searches return paths
 * of the system, not mapped ones, so a result can go straight back into `getFileSize` or
 * `copyDataFromFile`. Nothing here keeps state between calls.
 */
#include "wifi/fwloader/skeinboot_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/base/paths.h"
#include "wifi/fwloader/skeinboot_log.h"

namespace skeinboot {

namespace prim = tessel::prim;

namespace {

constexpr size_t kMaxExtension = 10;
constexpr size_t kMinExtension = 3;

void report(Report where, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report(Report where, const char* format, ...) {
    // Longer messages are cut to 1023 characters.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (where == Report::Print)
        std::fputs(text, stdout);
    else
        SKEINBOOT_ERROR("%s", text);
}

} // namespace

std::filesystem::path hostPath(const std::string& systemPath) {
    // Dropping the leading "/" matters: joining an absolute path to the root with `/` would
    // replace the root altogether.
    std::filesystem::path relative = std::filesystem::path(systemPath).relative_path();
    if (relative.empty()) return {};
    // Compares whole components, so "a/../b" is refused while "a..b" passes.
    for (const auto& part : relative)
        if (part == "..") return {};
    return tessel::paths::root() / relative;
}

bool openFile(const std::string& path, int* fd, int64_t* size, Report where) {
    const auto host = hostPath(path);
    *fd = host.empty() ? -1 : ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0) {
        // A path that `hostPath` refuses never reaches `open`, so `errno` would be stale; EINVAL
        // stands in for it.
        report(where, "Error: Could not Open file %s (%s)\n", path.c_str(), std::strerror(host.empty() ? EINVAL : errno));
        return false;
    }
    struct stat st {};
    if (::fstat(*fd, &st) != 0) {
        // Reported before the close, which may change `errno`.
        report(where, "Error: Could not fstat %s (%s)\n", path.c_str(), std::strerror(errno));
        ::close(*fd);
        *fd = -1;
        return false;
    }
    *size = st.st_size;
    return true;
}

bool readWhole(int fd, const std::string& path, uint8_t* buffer, size_t size, Report where) {
    size_t done = 0;
    // `read` may deliver less than asked, so each round continues at `done` until the size
    // measured at opening is reached.
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            report(where, "Error: read %s (%s)\n", path.c_str(), std::strerror(errno));
            return false;
        }
        // The file ended early, for instance because it shrank after it was measured; the check
        // below turns this into a failure.
        if (n == 0) break;
        done += size_t(n);
    }
    if (done != size) {
        report(where, "Error: Only read %ld of %d files\n", long(done), int(size));
        return false;
    }
    return true;
}

bool getFileSize(const std::string& path, int64_t* size) {
    int fd = -1;
    // Success also shows that the file can be opened for reading, which `findRequestedFile` uses
    // as its existence test.
    if (!openFile(path, &fd, size)) return false;
    ::close(fd);
    return true;
}

bool copyDataFromFile(const std::string& path, void* buffer, uint64_t* length) {
    if (!buffer || !length) {
        SKEINBOOT_ERROR("Error: copyDataFromFile data/datalength is null\n");
        return false;
    }
    int fd = -1;
    int64_t size = 0;
    if (!openFile(path, &fd, &size)) return false;
    // `*length` is still the capacity here and stays untouched on this failure; it becomes the
    // file size only once the file is known to fit.
    if (uint64_t(size) > *length) {
        // Reading on would write past the driver's buffer.
        SKEINBOOT_ERROR("Error: copyDataFromFile ilestat.st_size %lld is bigger then supplied buffer %lld\n",
                        (long long)size, (long long)*length);
        ::close(fd);
        return false;
    }
    *length = uint64_t(size);
    const bool ok = readWhole(fd, path, static_cast<uint8_t*>(buffer), size_t(size));
    ::close(fd);
    return ok;
}

std::optional<std::string> findRequestedFile(const prim::Array* requestedFiles, std::string_view kind, int32_t* index) {
    *index = -1;
    if (!requestedFiles) return std::nullopt;
    for (size_t i = 0; i < requestedFiles->size(); ++i) {
        auto entry = requestedFiles->get<prim::Dictionary>(i);
        auto name = entry ? entry->getString(kind) : std::nullopt;
        // An unusable entry is skipped and does not end the search. The limit applies to the name
        // alone, before the directory is put in front.
        if (!name || name->empty() || name->size() > kMaxPathLength) continue;
        const std::string path = std::string(kFirmwareDirectory) + *name;
        int64_t size = 0;
        // A candidate that cannot be opened leaves an error in the log even when a later entry is
        // found.
        if (!getFileSize(path, &size)) continue;
        *index = int32_t(i);
        return path;
    }
    return std::nullopt;
}

std::optional<RegulatoryName> splitRegulatoryValue(std::string_view value) {
    if (value.size() > kMaxPathLength) return std::nullopt;
    // Splits at the first slash and then at the first dot after it: "ab/cd.ef.gh" gives the
    // directory "ab/", the stem "cd" and the extension "ef.gh". A further slash ends up in the
    // stem or extension, and then no directory entry can match.
    const size_t slash = value.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    RegulatoryName name;
    name.directory = std::string(kFirmwareDirectory) + std::string(value.substr(0, slash + 1));
    SKEINBOOT_ERROR("%s: Directory is %s\n", "createFileNameWithKeyAndExtension", name.directory.c_str());
    const size_t dot = value.find('.', slash + 1);
    if (dot == std::string_view::npos) return std::nullopt;
    name.stem = std::string(value.substr(slash + 1, dot - slash - 1));
    SKEINBOOT_ERROR("%s: File name is %s\n", "createFileNameWithKeyAndExtension", name.stem.c_str());
    name.extension = std::string(value.substr(dot + 1));
    if (name.extension.size() < kMinExtension || name.extension.size() > kMaxExtension) return std::nullopt;
    SKEINBOOT_ERROR("%s: File type is %s\n", "createFileNameWithKeyAndExtension", name.extension.c_str());
    return name;
}

ExtensionPairs extensionPairs(const prim::Dictionary* fileExtensions) {
    ExtensionPairs pairs;
    if (!fileExtensions) return pairs;
    for (const auto& e : *fileExtensions) {
        auto key = prim::cast<prim::String>(e.key);
        if (!key) continue;
        std::optional<int64_t> value;
        if (auto data = prim::cast<prim::Data>(e.value); data && data->size() >= 4) {
            int32_t v = 0;
            // Takes the first four bytes in the machine's byte order and ignores the rest; copying
            // avoids any demand on alignment.
            std::memcpy(&v, data->bytes().data(), sizeof v);
            value = v;
        }
        // A pair without an integer is kept on purpose: it makes every entry fail, whereas
        // dropping it would widen the search.
        pairs.emplace_back(key->value(), value);
    }
    return pairs;
}

bool extensionPairMatches(std::string_view text, std::string_view key, std::optional<int64_t> value) {
    if (!value || key.empty()) return false;
    // Only the first occurrence of the key counts. With key "V" and value 17, "-V-3_17.bin"
    // matches: 3 is compared at the "_" and discarded, then 17 is compared at the ".".
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return false;
    size_t p = at + key.size();
    if (p >= text.size() || text[p] != '-') return false;
    ++p;
    // Numbers past this many digits are larger than any 32-bit value.
    constexpr uint64_t kCap = uint64_t(1) << 40;
    uint64_t number = 0;
    bool digits = false;
    for (;; ++p) {
        // The end of the text reads as a terminator, so a number standing last is compared like
        // any other and the loop then ends.
        const char c = p < text.size() ? text[p] : '\0';
        if (c >= '0' && c <= '9') {
            // The cap keeps a long run of digits from wrapping around to a value that would match;
            // ten times the cap still fits in 64 bits.
            number = std::min(kCap, number * 10 + uint64_t(c - '0'));
            digits = true;
            continue;
        }
        // `digits` tells a missing number from zero, so "-_5" does not match 0. Negative values
        // match nothing.
        if (digits && *value >= 0 && number == uint64_t(*value)) return true;
        if (c != '_') return false;
        number = 0;
        digits = false;
    }
}

bool regulatoryEntryMatches(std::string_view entryName, const RegulatoryName& name, const ExtensionPairs& pairs) {
    // Stem and extension may stand anywhere in the entry name, but the keys are looked for only
    // after the stem.
    const size_t at = entryName.find(name.stem);
    if (at == std::string_view::npos || entryName.find(name.extension) == std::string_view::npos) return false;
    const std::string_view rest = entryName.substr(at + name.stem.size());
    if (rest.size() < 3) return false;
    // Every pair must match; without pairs, stem and extension alone decide.
    for (const auto& [key, value] : pairs)
        if (!extensionPairMatches(rest, key, value)) return false;
    return true;
}

std::optional<std::string> createFileNameWithKeyAndExtension(std::string_view value,
                                                             const prim::Dictionary* fileExtensions) {
    auto name = splitRegulatoryValue(value);
    if (!name) return std::nullopt;
    const auto host = hostPath(name->directory);
    DIR* dir = host.empty() ? nullptr : ::opendir(host.c_str());
    if (!dir) return std::nullopt;
    const ExtensionPairs pairs = extensionPairs(fileExtensions);
    int count = 0;
    std::string found;
    // The scan goes on after a match because a second one makes the choice ambiguous, and
    // directory order must not decide it.
    while (dirent* e = ::readdir(dir)) {
        if (!regulatoryEntryMatches(e->d_name, *name, pairs)) continue;
        ++count;
        SKEINBOOT_ERROR("Found matching! No. %d: %s\n", count, e->d_name);
        // Copied, since the next `readdir` may overwrite the entry.
        found = e->d_name;
    }
    ::closedir(dir);
    if (count != 1) return std::nullopt;
    std::string path = name->directory + found;
    // The driver's field holds 255 bytes with the terminator.
    if (path.size() > kMaxPathLength - 1) return std::nullopt;
    return path;
}

} // namespace skeinboot
