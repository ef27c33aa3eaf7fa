#include "platform/prefs/plist_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/prefs/contents.h"
#include "platform/primlib/plist.h"

namespace tessel::prefs {
namespace fs = std::filesystem;

namespace {

prim::Ref<prim::Error> fileError(const std::string& what, const fs::path& path, int err) {
    return prim::makeError(prim::kPlistErrorDomain, prim::kPlistFileError,
                           what + " " + path.string() + ": " + std::strerror(err),
                           prim::dict({{"errno", err}, {"path", path.string()}}));
}

PlistFileRead unreadable(PlistFileRead r, prim::Ref<prim::Error> error) {
    r.status = PlistFileStatus::Unreadable;
    r.error = std::move(error);
    r.fd.reset();
    return r;
}

// "YYYYMMDDTHHMMSSZ" for now.
std::string utcStamp() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    return stamp;
}

} // namespace

PlistFileRead readPlistFile(const fs::path& path, bool topLevelDictionary) {
    PlistFileRead r;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        int err = errno;
        if (err == ENOENT) return r;
        return unreadable(std::move(r), fileError("cannot open", path, err));
    }
    struct ::stat st {};
    if (::fstat(fd.get(), &st) != 0) return unreadable(std::move(r), fileError("cannot stat", path, errno));
    r.stat = st;
    if (!S_ISREG(st.st_mode))
        return unreadable(std::move(r), fileError("not a regular file:", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    r.fd = std::move(fd);

    if (static_cast<uint64_t>(st.st_size) > prim::kPlistMaxBytes) {
        r.status = PlistFileStatus::Damaged;
        r.error = prim::makeError(prim::kPlistErrorDomain, prim::kPlistTooLarge,
                                  "property list file too large: " + path.string());
        return r;
    }
    // Read at most one byte past the limit: the size may change under us,
    // and the reader refuses what is over it.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() > prim::kPlistMaxBytes) break;
            bytes.resize(std::min(bytes.size() * 2, prim::kPlistMaxBytes + 1));
        }
        ssize_t n = ::read(r.fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unreadable(std::move(r), fileError("cannot read", path, errno));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);

    auto parsed = [&]() -> prim::Result<prim::Ref<prim::Value>> {
        if (!topLevelDictionary) return prim::readPlist(std::span<const uint8_t>(bytes));
        auto dict = detail::parseContents(bytes);
        if (!dict) return dict.error();
        return prim::Ref<prim::Value>(dict.value());
    }();
    if (!parsed) {
        r.status = PlistFileStatus::Damaged;
        r.error = parsed.error();
        return r;
    }
    r.status = PlistFileStatus::Loaded;
    r.value = parsed.value();
    return r;
}

prim::Result<fs::path> setPlistFileAside(const fs::path& path, const PlistSetAside& how) {
    std::string base = path.filename().string() + how.suffix;
    if (how.dated) base += "-" + utcStamp();
    fs::path target = path.parent_path() / base;
    if (how.dated) {
        struct ::stat st {};
        for (int n = 1; ::lstat(target.c_str(), &st) == 0 && n < 1000; ++n)
            target = path.parent_path() / (base + "-" + std::to_string(n));
    }
    if (::rename(path.c_str(), target.c_str()) != 0) {
        int err = errno;
        return prim::makeError(prim::kPlistErrorDomain, prim::kPlistFileError, std::strerror(err),
                               prim::dict({{"errno", err}, {"path", path.string()}}));
    }
    return target;
}

PlistFileLoad loadPlistFile(const fs::path& path, bool topLevelDictionary, const PlistSetAside& how) {
    PlistFileLoad load;
    static_cast<PlistFileRead&>(load) = readPlistFile(path, topLevelDictionary);
    if (load.status != PlistFileStatus::Damaged) return load;
    auto moved = setPlistFileAside(path, how);
    if (moved)
        load.setAsidePath = moved.value();
    else
        load.setAsideError = moved.error();
    return load;
}

} // namespace tessel::prefs
