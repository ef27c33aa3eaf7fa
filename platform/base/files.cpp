#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/unix_socket.h"

namespace tessel::files {

std::optional<WriteFailure> writeAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                            mode_t mode, std::string_view tempPrefix, UniqueFd* keep) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / (std::string(tempPrefix) + "XXXXXX")).string();
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd) return WriteFailure{"cannot create a temporary file for", errno};
    auto fail = [&](const char* what) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return WriteFailure{what, err};
    };
    if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of");
    if (!net::writeAll(fd.get(), bytes.data(), bytes.size())) return fail("cannot write");
    if (::fsync(fd.get()) != 0) return fail("cannot sync");
    if (!keep && ::close(fd.release()) != 0) return fail("cannot close");
    if (::rename(tmpl.c_str(), path.c_str()) != 0) return fail("cannot rename into place");
    // The rename itself is durable only once the directory is synced.
    if (UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dirFd) ::fsync(dirFd.get());
    if (keep) *keep = std::move(fd);
    return std::nullopt;
}

} // namespace tessel::files
